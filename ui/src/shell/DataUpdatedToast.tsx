import { actionButton, closeButton, toastBox } from '../update/UpdateToast';

export interface DataUpdatedToastProps {
  runId: string;
  onDismiss: () => void;
}

export function DataUpdatedToast({ runId, onDismiss }: DataUpdatedToastProps) {
  return (
    <div role="status" data-toast="data-updated" style={toastBox(24)}>
      <span style={{ flex: 1 }}>{`Данные обновлены на сервере (run_id ${runId})`}</span>
      <button type="button" style={actionButton} onClick={() => window.location.reload()}>
        Обновить
      </button>
      <button type="button" aria-label="Закрыть" style={closeButton} onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
