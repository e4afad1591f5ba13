// Offers the same file twice, as the CSV export does: first while the download folder cannot be
// made, then once it can. The test looks at the window's notice after each.
const ipc = window.__OSTREL_IPC__;
const call = (cmd) => ipc.request(JSON.stringify({ cmd, args: {} }));
function offer() {
  const blob = new Blob(['\ufeffМесяц;Сумма\n2026-01;1,5\n'], { type: 'text/csv;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'План &amp; факт & ДС.csv';
  a.click();
  URL.revokeObjectURL(url);
}
(async () => {
  offer();
  await call('after_refused');
  offer();
  await call('after_saved');
})();
