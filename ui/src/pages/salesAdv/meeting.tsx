import { useState } from 'react';
import { reportApi } from '../../api/reportApi';
import { ReportSection, useReportSection } from '../../charts/report';
import { todayIso } from '../common/inputs';
import { Card, DateInput, InputRow, NumberInput } from '../common/layout';
import { CumulativeChart } from './CumulativeChart';
import { quarterOfDate, yearFromInput } from './logic';
import { TeamTables } from './tables';

// The meeting figures are fixed to this sales year whatever the chosen date.
const MEETING_YEAR = 2026;

export function SalesAdvMeetingPage() {
  const [date, setDate] = useState(todayIso);
  const quarter = quarterOfDate(date);
  // Both answers are stored together; the first failure wins and keeps the previous pair.
  const state = useReportSection(
    () => Promise.all([reportApi.salesAdvMeeting(date, MEETING_YEAR, quarter), reportApi.salesAdvCumulative(MEETING_YEAR)]),
    [date],
  );
  return (
    <div className="page">
      <h2>Данные к собранию текущий квартал</h2>
      <InputRow label="Дата собрания:">
        <DateInput value={date} onChange={setDate} />
        <span className="filter-hint">{`квартал выводится из даты: Q${quarter} · год зафиксирован 2026 (dash:991)`}</span>
      </InputRow>
      <ReportSection state={state}>
        {([tables, cumulative]) => (
          <>
            <Card>
              <CumulativeChart data={cumulative} highlight={date} />
            </Card>
            <TeamTables tables={tables} prevYear={MEETING_YEAR - 1} />
          </>
        )}
      </ReportSection>
    </div>
  );
}

export function SalesAdvMeetingQ2Page() {
  const [date, setDate] = useState(todayIso);
  const [year, setYear] = useState(2026);
  const [quarter, setQuarter] = useState(2);
  const state = useReportSection(() => reportApi.salesAdvMeeting(date, year, quarter), [date, year, quarter]);
  return (
    <div className="page">
      <h2>Данные к собранию Q2</h2>
      <InputRow label="Дата собрания:">
        <DateInput value={date} onChange={setDate} />
        <span className="filter-label">Год:</span>
        <NumberInput value={year} width={80} min={2020} max={2030} parse={yearFromInput} onChange={setYear} />
        <span className="filter-label">Квартал:</span>
        <select className="filter-select" value={quarter} onChange={(e) => setQuarter(Number(e.target.value))}>
          {[1, 2, 3, 4].map((q) => (
            <option key={q} value={q}>
              {q}
            </option>
          ))}
        </select>
      </InputRow>
      <ReportSection state={state}>{(tables) => <TeamTables tables={tables} prevYear={year - 1} />}</ReportSection>
    </div>
  );
}
