const URL_RE = /https?:\/\/[^\p{White_Space})"']*/giu;
const DOTTED_RE = /(?<![A-Za-z0-9_])[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}(?::[0-9]+)?(?![A-Za-z0-9_])/g;
const SPACE_RUN_RE = /\p{White_Space}+/gu;

/** Hides server addresses and tidies white space in an error shown at start-up. */
export function sanitizeError(text: string): string {
  return text
    .replace(URL_RE, 'сервер')
    .replace(DOTTED_RE, 'сервер')
    .replace(SPACE_RUN_RE, ' ')
    .replace(/^ | $/g, '');
}

/** Settles like `promise`, or rejects with a time-out error after `ms`; the promise itself goes on. */
export function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`Сервер не отвечает (тайм-аут ${Math.round(ms / 1000)} с)`)),
      ms,
    );
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}
