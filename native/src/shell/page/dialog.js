// Page side of the native-dialog plugin: alert returns at once, confirm answers with a promise.
(() => {
  'use strict';
  const ipc = window.__KQ_IPC__;
  if (!ipc) return;
  const AUTOMATION = "__KQ_AUTOMATION__" === 'true';
  const nativeConfirm = window.confirm.bind(window);
  if (AUTOMATION) {
    // Under WebDriver the driver answers the page's dialogs: keep the browser's own, but still
    // hand back a promise (after the caller got it) so page code behaves the same.
    window.confirm = (message) =>
      new Promise((resolve) => setTimeout(() => resolve(nativeConfirm(String(message ?? '')))));
    return;
  }
  window.alert = (message) => {
    ipc.invoke('plugin:dialog|message', { message: String(message ?? ''), buttons: 'ok' }).catch(() => {});
  };
  window.confirm = (message) =>
    ipc
      .invoke('plugin:dialog|message', { message: String(message ?? ''), buttons: 'okcancel' })
      .then((answer) => answer === true, () => false);
})();
