import { actionButton, closeButton, toastBox, toastText } from '../update/UpdateToast';

export interface DataUpdatedToastProps {
  runId: string;
  onDismiss: () => void;
}

export function DataUpdatedToast({ runId, onDismiss }: DataUpdatedToastProps) {
  return (
    <div role="status" data-toast="data-updated" style={toastBox}>
      {/* Isolated, whatever direction marks the run id holds cannot reorder the rest of the sentence. */}
      <span style={toastText}>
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
