// Offers the same file twice, as the CSV export does: first while the download folder cannot be
// made, then once it can. The test looks at the window's notice after each. Opened as
// "index.html#space", it offers a 5 000-byte file once, for a folder with less room than that.
const ipc = window.__OSTREL_IPC__;
const call = (cmd) => ipc.request(JSON.stringify({ cmd, args: {} }));
function offer(name, text) {
  const blob = new Blob([text], { type: 'text/csv;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  URL.revokeObjectURL(url);
}
(async () => {
  if (location.hash === '#space') {
    offer('Платежи.csv', 'x'.repeat(5000));
    await call('after_space');
    return;
  }
  const csv = '\ufeffМесяц;Сумма\n2026-01;1,5\n';
  offer('План &amp; факт & ДС.csv', csv);
  await call('after_refused');
  offer('План &amp; факт & ДС.csv', csv);
  await call('after_saved');
})();
