// The pair most page tests share: the demo gateway on the page's build-time port, and the app
// driven through WebDriver, started after it so that the page's first requests reach it.
import { after } from 'node:test';
import { openApp } from './app.mjs';
import { fixture } from './fixture.mjs';
import { startGateway } from './gateway.mjs';

/** Call inside a `describe`: both start on first use and stop in the group's `after`, app first. */
export function gatewayAndApp() {
  const gateway = fixture(() => startGateway(), (g) => g.stop());
  const driven = fixture(async () => {
    await gateway.get();
    return openApp();
  }, (app) => app.close());
  after(async () => {
    try {
      await driven.release();
    } finally {
      await gateway.release();
    }
  });
  return { gateway, driven };
}
