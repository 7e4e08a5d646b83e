// A minimal W3C WebDriver client over plain HTTP (no npm package).

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`);
    this.status = status;
    this.error = value?.error;
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let value;
  try {
    value = JSON.parse(text).value;
  } catch {
    value = { error: 'bad reply', message: text };
  }
  if (!response.ok) throw new WebDriverError(response.status, value);
  return value;
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, value.sessionId);
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }
  url() {
    return this.command('GET', '/url');
  }
  // `script` is a function body; its arguments are `arguments[0..]`.
  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }
  // The last argument is the callback that ends the script.
  executeAsync(script, ...args) {
    return this.command('POST', '/execute/async', { script, args });
  }
  windowRect() {
    return this.command('GET', '/window/rect');
  }
  setWindowRect(rect) {
    return this.command('POST', '/window/rect', rect);
  }
  setTimeouts(timeouts) {
    return this.command('POST', '/timeouts', timeouts);
  }
  alertText() {
    return this.command('GET', '/alert/text');
  }
  acceptAlert() {
    return this.command('POST', '/alert/accept', {});
  }
  dismissAlert() {
    return this.command('POST', '/alert/dismiss', {});
  }
  screenshot() {
    return this.command('GET', '/screenshot');
  }
  async delete() {
    await request(this.base, 'DELETE', `/session/${this.id}`);
  }
}
