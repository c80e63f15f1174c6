import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { BrowserContext, Page } from 'playwright-core';
import { api, openSignedIn, shot, URL } from './harness.ts';

// Contrast of every element matched by `selector` that shows text: its colour
// against the backgrounds behind it, laid over one another up to the first
// opaque one. Answers the ones under `min`.
async function lowContrast(page: Page, selector: string, min = 4.5) {
  // tsx names inner functions through a helper the page does not have.
  await page.evaluate('window.__name = (f) => f');
  return page.evaluate(
    ({ selector, min }) => {
      type RGBA = [number, number, number, number];
      const probe = document.createElement('canvas').getContext('2d')!;
      // Any CSS colour (rgb(), color(srgb ...), color-mix results) to 0-255 channels and alpha.
      const parse = (css: string): RGBA => {
        probe.clearRect(0, 0, 1, 1);
        probe.fillStyle = '#000';
        probe.fillStyle = css;
        probe.fillRect(0, 0, 1, 1);
        const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data;
        return [r, g, b, a / 255];
      };
      const lum = ([r, g, b]: RGBA) => {
        const f = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const over = (top: RGBA, under: RGBA): RGBA => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1) as RGBA;
      const backdrop = (el: Element): RGBA => {
        const layers: RGBA[] = [];
        for (let e: Element | null = el; e; e = e.parentElement) {
          const c = parse(getComputedStyle(e).backgroundColor);
          if (c[3] > 0) layers.push(c);
          if (c[3] >= 1) break;
        }
        let base: RGBA = layers.length && layers[layers.length - 1][3] >= 1 ? layers.pop()! : parse(getComputedStyle(document.body).backgroundColor);
        for (const l of layers.reverse()) base = over(l, base);
        return base;
      };
      const out: string[] = [];
      for (const el of document.querySelectorAll(selector)) {
        const h = el as HTMLElement;
        if (!h.offsetParent || !h.textContent?.trim()) continue;
        const bg = backdrop(el);
        const fg = over(parse(getComputedStyle(el).color), bg);
        const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
        const ratio = (hi + 0.05) / (lo + 0.05);
        if (ratio < min) out.push(`${h.textContent.trim().slice(0, 30)}: ${ratio.toFixed(2)}:1 (${getComputedStyle(el).color})`);
      }
      return out;
    },
    { selector, min },
  );
}

for (const scheme of ['dark', 'light'] as const) {
  describe(`${scheme} colour scheme`, () => {
    let ctx: BrowserContext;
    let page: Page;
    before(async () => {
      // Log rows with a result chip each.
      await api('POST', '/configs', { id: '9904', name: 'Contraste E2E' });
      await api('DELETE', '/configs/9904');
      ({ ctx, page } = await openSignedIn());
      // The system setting chooses the scheme until the user picks one.
      await page.emulateMedia({ colorScheme: scheme });
    });
    after(async () => ctx?.close());

    it('keeps chips readable at AA contrast', async () => {
      await page.goto(URL + '/#/log');
      await page.locator('[data-log-id]').first().waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-mantine-color-scheme')), scheme);
      const chips = '.mantine-Badge-root, .mantine-Badge-label';
      assert.ok((await page.locator(chips).count()) > 0, 'chips on the log page');
      assert.deepEqual(await lowContrast(page, chips), []);
      await page.goto(URL + '/#/');
      await page.locator('.mantine-Badge-root').first().waitFor();
      assert.deepEqual(await lowContrast(page, chips), []);
      await shot(page, `${scheme}-chips`);
    });

    it('keeps the INI editor readable at AA contrast', async () => {
      const { body } = await api<{ id: string; path_to_ini?: string[] }[]>('GET', '/configs');
      const t = body.find((x) => x.path_to_ini?.length)!;
      await page.goto(URL + `/#/ini?tab=editor&tenant=${encodeURIComponent(t.id)}&file=${encodeURIComponent(t.path_to_ini![0])}`);
      const editor = page.getByTestId('ini-editor');
      await editor.locator('.cm-line').first().waitFor();
      // Sections, keys, values and comments each have their own colour.
      const tokens = editor.locator('.cm-line span');
      assert.ok((await tokens.count()) > 3, 'highlighted tokens');
      assert.deepEqual(await lowContrast(page, '[data-testid="ini-editor"] .cm-line span, [data-testid="ini-editor"] .cm-gutterElement'), []);
      await shot(page, `${scheme}-ini-editor`);
    });
  });
}
