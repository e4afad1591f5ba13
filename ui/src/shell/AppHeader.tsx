import { useEffect, useState } from 'react';
import { reportApi } from '../api/reportApi';
import type { DataSourceMetadata } from '../api/types';
import { appVersion } from '../ipc/plugins';

export interface AppHeaderProps {
  onCheckUpdates: () => void;
  checking: boolean;
}

export function totalRows(meta: DataSourceMetadata): number {
  return (meta.row_counts ?? []).reduce((sum, [, n]) => sum + (n > 0 ? n : 0), 0);
}

export function AppHeader({ onCheckUpdates, checking }: AppHeaderProps) {
  const [version, setVersion] = useState<string | null>(null);
  const [meta, setMeta] = useState<DataSourceMetadata | null>(null);

  useEffect(() => {
    let live = true;
    reportApi.metadata().then(
      (m) => live && setMeta(m),
      (err: unknown) => console.error(err),
    );
    appVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <header
      style={{
        height: 56,
        flexShrink: 0,
        boxSizing: 'border-box',
        background: '#fff',
        borderBottom: '1px solid #e5e7eb',
        display: 'flex',
        alignItems: 'center',
        padding: '0 24px',
        gap: 16,
      }}
    >
      <div>
        <span style={{ fontSize: 16, fontWeight: 600 }}>Ostrel Desktop</span>
        {version && (
          <span data-testid="version" style={{ fontSize: 12, fontWeight: 400, color: '#9ca3af', marginLeft: 8 }}>
            v{version}
          </span>
        )}
      </div>
      <div style={{ flex: 1 }} />
      <button
        type="button"
        disabled={checking}
        onClick={onCheckUpdates}
        style={{
          background: '#fff',
          border: '1px solid #d1d5db',
          borderRadius: 6,
          padding: '4px 10px',
          fontSize: 12,
          color: '#374151',
          fontFamily: 'inherit',
          cursor: checking ? 'default' : 'pointer',
        }}
      >
        {checking ? 'Проверяю…' : 'Проверить обновления'}
      </button>
      {meta && (
        <span
          data-testid="source-badge"
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 6,
            padding: '4px 10px',
            borderRadius: 12,
            background: '#d1fae5',
            color: '#374151',
            fontSize: 12,
          }}
        >
          <span>🟢</span>
          <span>{meta.source_type}</span>
          <span style={{ color: '#6b7280' }}>{`${totalRows(meta).toLocaleString()} rows`}</span>
        </span>
      )}
    </header>
  );
}
