import type { TabKey } from './navigation';
import { TABS } from './navigation';

export interface SidebarProps {
  current: TabKey;
  onChange: (key: TabKey) => void;
}

export function Sidebar({ current, onChange }: SidebarProps) {
  return (
    <nav
      style={{
        width: 200,
        flexShrink: 0,
        background: '#1f2937',
        color: '#fff',
        padding: '16px 0',
        display: 'flex',
        flexDirection: 'column',
      }}
    >
      <div style={{ fontSize: 16, fontWeight: 700, padding: '0 16px 16px' }}>Ostrel Desktop</div>
      {TABS.map((t) => {
        const active = t.key === current;
        return (
          <button
            key={t.key}
            type="button"
            data-tab={t.key}
            aria-current={active ? 'page' : undefined}
            onClick={() => onChange(t.key)}
            style={{
              textAlign: 'left',
              fontSize: 14,
              fontFamily: 'inherit',
              padding: '12px 16px',
              border: 'none',
              borderLeft: `3px solid ${active ? '#3b82f6' : 'transparent'}`,
              background: active ? '#374151' : 'transparent',
              color: active ? '#fff' : '#d1d5db',
              cursor: 'pointer',
            }}
          >
            <span>{t.icon}</span>
            <span style={{ marginLeft: 8 }}>{t.label}</span>
          </button>
        );
      })}
    </nav>
  );
}
