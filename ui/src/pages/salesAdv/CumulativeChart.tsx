import { useMemo } from 'react';
import type { CumulativeSales } from '../../api/types';
import { EChart } from '../../charts/EChart';
import { cumulativeCaption, cumulativeModel, cumulativeOption } from './logic';

export function CumulativeChart({ data, highlight }: { data: CumulativeSales; highlight: string }) {
  const model = useMemo(() => cumulativeModel(data, highlight), [data, highlight]);
  const option = useMemo(() => cumulativeOption(data, model), [data, model]);
  const caption = cumulativeCaption(model, highlight);
  return (
    <div>
      <EChart option={option} style={{ height: 420 }} notMerge />
      {caption && (
        <div className="cumulative-caption" style={{ fontSize: 12, color: '#6b7280', padding: '4px 8px' }}>
          {caption.lead}
          {caption.delta && <span style={{ color: caption.delta.color }}>{caption.delta.text}</span>}
        </div>
      )}
    </div>
  );
}
