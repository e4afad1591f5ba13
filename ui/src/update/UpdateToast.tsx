import type { CSSProperties, ReactNode } from 'react';
import { downloadingText, type UpdateState } from './flow';

/**
 * The lower right corner that holds both floating boxes in one column: the data-updated
 * notice 24 px from the bottom, the update status box 88 px from the bottom, or 8 px above
 * a notice too tall for that, so that neither box ever covers the other.
 */
export const cornerStack: CSSProperties = {
  position: 'fixed',
  right: 24,
  bottom: 24,
  zIndex: 9999,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'flex-end',
  gap: 8,
  // The column's free space lets clicks through to the page.
  pointerEvents: 'none',
};

/** The notice's place at the foot of the corner: 88 − 24 − 8 px high even when empty. */
export const noticeSlot: CSSProperties = {
  minHeight: 56,
  display: 'flex',
  flexDirection: 'column',
  justifyContent: 'flex-end',
  alignItems: 'flex-end',
};

export const toastBox: CSSProperties = {
  pointerEvents: 'auto',
  background: '#111827',
  color: '#f9fafb',
  borderRadius: 8,
  padding: '10px 14px',
  boxShadow: '0 4px 16px rgba(0,0,0,0.25)',
  fontSize: 13,
  // The box itself, padding included, is at most 420 px wide.
  boxSizing: 'border-box',
  maxWidth: 420,
  display: 'flex',
  alignItems: 'center',
  gap: 12,
};

/**
 * The message takes the free width; a long one wraps anywhere and scrolls inside its box. Each
 * box is at most calc(50vh - 56px) high, 20 px of it padding: two of them, 8 px apart and 24 px
 * above the window's foot, end 24 px below the 56 px header. So whatever they say, both boxes
 * stay inside the window with their buttons in view, and the header's controls stay free.
 */
export const toastText: CSSProperties = {
  flex: 1,
  minWidth: 0,
  maxHeight: 'calc(50vh - 76px)',
  overflowY: 'auto',
  overflowWrap: 'anywhere',
};

export const actionButton: CSSProperties = {
  background: '#3b82f6',
  border: '1px solid #3b82f6',
  color: '#fff',
  borderRadius: 4,
  padding: '4px 10px',
  fontSize: 12,
  cursor: 'pointer',
  flexShrink: 0,
};

export const closeButton: CSSProperties = {
  border: 'none',
  background: 'transparent',
  color: '#9ca3af',
  fontSize: 16,
  lineHeight: 1,
  padding: 4,
  cursor: 'pointer',
  flexShrink: 0,
};

export interface UpdateToastProps {
  state: UpdateState;
  onInstall: () => void;
  onRestart: () => void;
  onDismiss: () => void;
}

export function UpdateToast({ state, onInstall, onRestart, onDismiss }: UpdateToastProps) {
  let message: ReactNode;
  let action: ReactNode = null;
  switch (state.kind) {
    case 'idle':
    case 'checking':
      return null;
    case 'available':
      // The version and the notes come from the release server: each an isolate of its own, so
      // direction marks in them cannot reorder the box's own words around them.
      message = (
        <>
          Доступна версия <bdi>{state.version}</bdi>
          {state.notes !== '' && (
            <span style={{ color: '#9ca3af' }}>
              {' — '}
              <bdi>{state.notes}</bdi>
            </span>
          )}
        </>
      );
      action = (
        <button type="button" style={actionButton} onClick={onInstall}>
          Обновить
        </button>
      );
      break;
    case 'downloading':
      message = downloadingText(state.downloaded, state.total);
      break;
    case 'ready':
      message = 'Обновление установлено';
      action = (
        <button type="button" style={actionButton} onClick={onRestart}>
          Перезапустить
        </button>
      );
      break;
    case 'uptodate':
      message = 'У вас последняя версия';
      break;
    case 'error':
      message = `Ошибка обновления: ${state.message}`;
      break;
  }
  return (
    <div role="status" data-toast="update" style={toastBox}>
      <span style={toastText}>{message}</span>
      {action}
      <button type="button" aria-label="Закрыть" style={closeButton} onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
