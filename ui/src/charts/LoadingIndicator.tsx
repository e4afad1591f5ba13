export function LoadingIndicator() {
  return (
    <div className="data-loading" role="status">
      <div className="data-loading-spinner" />
      <div className="data-loading-text">Загрузка данных…</div>
    </div>
  );
}
