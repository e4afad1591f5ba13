import { useState } from 'react';
import { reportApi } from '../../api/reportApi';
import { ReportSection, useReportSection } from '../../charts/report';
import { CumulativeChart } from './CumulativeChart';
import { quarterOfDate, todayIso, yearFromInput } from './logic';
import { TeamTables } from './tables';

// The meeting figures are fixed to this sales year whatever the chosen date.
const MEETING_YEAR = 2026;

function DateInput({ value, onChange }: { value: string; onChange: (date: string) => void }) {
  return (
    <input
      type="date"
      className="filter-select"
      value={value}
      onChange={(e) => {
        // Clearing the field keeps the previous date.
        if (e.target.value !== '') onChange(e.target.value);
      }}
    />
  );
}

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
      <div className="filter-row">
        <span className="filter-label">Дата собрания:</span>
        <DateInput value={date} onChange={setDate} />
        <span className="filter-hint">{`квартал выводится из даты: Q${quarter} · год зафиксирован 2026 (dash:991)`}</span>
      </div>
      <ReportSection state={state}>
        {([tables, cumulative]) => (
          <>
            <div className="card">
              <CumulativeChart data={cumulative} highlight={date} />
            </div>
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
      <div className="filter-row">
        <span className="filter-label">Дата собрания:</span>
        <DateInput value={date} onChange={setDate} />
        <span className="filter-label">Год:</span>
        <input
          type="number"
          className="filter-select"
          style={{ width: 80 }}
          min={2020}
          max={2030}
          value={year}
          onChange={(e) => setYear(yearFromInput(e.target.value))}
        />
        <span className="filter-label">Квартал:</span>
        <select className="filter-select" value={quarter} onChange={(e) => setQuarter(Number(e.target.value))}>
          {[1, 2, 3, 4].map((q) => (
            <option key={q} value={q}>
              {q}
            </option>
          ))}
        </select>
      </div>
      <ReportSection state={state}>{(tables) => <TeamTables tables={tables} prevYear={year - 1} />}</ReportSection>
    </div>
  );
}
