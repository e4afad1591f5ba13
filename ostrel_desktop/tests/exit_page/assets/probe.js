// Asks the test program which way out to take once the window shows this page, and takes it.
const ipc = window.__OSTREL_IPC__;
async function call(cmd, args = {}) {
  const reply = await ipc.request(JSON.stringify({ cmd, args }));
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}
(async () => {
  const { value } = await call('probe_way');
  if (value.way === 'exit') {
    await call('plugin:process|exit', { code: 3 });
  } else if (value.way === 'fatal_on_switch') {
    await call('switch_source', { sourceType: 'api', apiUrl: value.apiUrl });
  } else if (value.way === 'restart_fails') {
    await call('plugin:process|restart');
  }
})();
