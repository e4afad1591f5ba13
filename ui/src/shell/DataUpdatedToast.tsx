import { actionButton, closeButton, toastBox } from '../update/UpdateToast';

export interface DataUpdatedToastProps {
  runId: string;
  onDismiss: () => void;
}

export function DataUpdatedToast({ runId, onDismiss }: DataUpdatedToastProps) {
  return (
    <div role="status" data-toast="data-updated" style={toastBox}>
      {/* A long run id without breaks wraps anywhere rather than push the buttons out of the box;
          isolated, whatever direction marks it holds cannot reorder the rest of the sentence. */}
      <span style={{ flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>
        Данные обновлены на сервере (run_id <bdi>{runId}</bdi>)
      </span>
      <button type="button" style={actionButton} onClick={() => window.location.reload()}>
        Обновить
      </button>
      <button type="button" aria-label="Закрыть" style={closeButton} onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
