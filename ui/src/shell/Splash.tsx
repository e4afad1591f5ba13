export interface SplashProps {
  error?: string;
  onRetry?: () => void;
}

// The same font stack as the static copy in index.html, so that mounting
// changes nothing the user can see.
const SPLASH_FONT = "-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif";

export function Splash({ error, onRetry }: SplashProps) {
  // A retry function means the check failed: show the error view even when the
  // cleaned text came out empty, or the user would wait on a spinner forever.
  const failed = Boolean(error) || onRetry !== undefined;
  return (
    <div className="splash" style={{ fontFamily: SPLASH_FONT }}>
      <div className="splash-card">
        <div className="splash-title">Ostrel Desktop</div>
        {!failed ? (
          <>
            <div className="splash-spinner" />
            <div className="splash-status">Загрузка данных…</div>
          </>
        ) : (
          <>
            <div className="splash-error-title">Нет подключения к серверу</div>
            <div className="splash-error-text">{error}</div>
            <div className="splash-error-hint">
              Проверьте подключение к офисной сети (VPN) и нажмите «Повторить».
            </div>
            {onRetry && (
              <button type="button" className="splash-retry" onClick={onRetry}>
                Повторить
              </button>
            )}
          </>
        )}
      </div>
    </div>
  );
}
