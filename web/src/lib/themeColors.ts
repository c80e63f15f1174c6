import type { CSSVariablesResolver, MantineColorsTuple, MantineTheme } from '@mantine/core';

/**
 * Text colours that stay readable (WCAG AA, 4.5:1 for small text) in both
 * colour schemes: the text of light and outline chips, coloured text, and
 * the INI editor's highlighting. Mantine's defaults draw light chips with
 * shade 6 in the light scheme, which reads at about 2.5:1 for teal or
 * yellow; here each colour takes the nearest shade that reads on every
 * surface it sits on, darker in the light scheme and lighter in the dark one.
 */
export type Scheme = 'light' | 'dark';
export const AA = 4.5;

type RGB = [number, number, number];
function rgb(color: string): RGB {
  const h = color.length === 4 ? '#' + [...color.slice(1)].map((c) => c + c).join('') : color;
  return [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) as RGB;
}
const hex = (c: RGB) => '#' + c.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')).join('');

function luminance(color: string) {
  const [r, g, b] = rgb(color).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

/** `top` at opacity `alpha` laid over `under`. */
export function over(top: string, alpha: number, under: string) {
  const t = rgb(top);
  const u = rgb(under);
  return hex(t.map((v, i) => v * alpha + u[i] * (1 - alpha)) as RGB);
}

/** Page, paper and card backgrounds of each scheme. */
export function surfaces(theme: Pick<MantineTheme, 'colors' | 'white'>, scheme: Scheme) {
  return scheme === 'light' ? [theme.white, theme.colors.gray[0]] : [theme.colors.dark[8], theme.colors.dark[7], theme.colors.dark[6]];
}

/** The tint behind a light chip, as Mantine draws it with this theme's primary shades (6 light, 7 dark). */
export function lightTint(tuple: MantineColorsTuple, scheme: Scheme) {
  return scheme === 'light' ? { color: tuple[6], alpha: 0.1 } : { color: tuple[5], alpha: 0.15 };
}

/**
 * The first colour, from shade `from` toward the far end of the tuple, that
 * reads at AA on every background given; past the last shade it keeps
 * mixing toward black (light scheme) or white (dark scheme).
 */
export function readable(tuple: MantineColorsTuple, scheme: Scheme, from: number, backgrounds: string[]) {
  const ok = (c: string) => backgrounds.every((b) => contrast(c, b) >= AA);
  const step = scheme === 'light' ? 1 : -1;
  for (let i = from; i >= 0 && i <= 9; i += step) if (ok(tuple[i])) return tuple[i];
  const end = tuple[scheme === 'light' ? 9 : 0];
  for (let f = 0.1; f <= 1; f += 0.1) {
    const c = over(scheme === 'light' ? '#000000' : '#ffffff', f, end);
    if (ok(c)) return c;
  }
  return scheme === 'light' ? '#000000' : '#ffffff';
}

/** The INI editor's token colours: colour name and the shade to start from in each scheme. */
export const INI_TOKENS = {
  comment: { color: 'gray', light: 7, dark: 4 },
  section: { color: 'brand', light: 7, dark: 3 },
  key: { color: 'violet', light: 7, dark: 3 },
  value: { color: 'teal', light: 8, dark: 3 },
  atom: { color: 'orange', light: 8, dark: 3 },
} as const;

/** Every readable colour variable of one scheme. */
export function schemeVariables(theme: Pick<MantineTheme, 'colors' | 'white'>, scheme: Scheme): Record<string, string> {
  const out: Record<string, string> = {};
  const bgs = surfaces(theme, scheme);
  for (const [name, tuple] of Object.entries(theme.colors)) {
    if (!tuple || tuple.length < 10) continue;
    const tint = lightTint(tuple, scheme);
    const tinted = bgs.map((b) => over(tint.color, tint.alpha, b));
    out[`--mantine-color-${name}-light-color`] = readable(tuple, scheme, scheme === 'light' ? 7 : 2, tinted);
    out[`--mantine-color-${name}-outline`] = readable(tuple, scheme, scheme === 'light' ? 7 : 3, bgs);
    out[`--mantine-color-${name}-text`] = readable(tuple, scheme, scheme === 'light' ? 7 : 4, bgs);
  }
  // The editor's gutter sits on the hover grey, a step lighter than a card in the dark scheme.
  const editor = [...bgs, scheme === 'light' ? theme.colors.gray[0] : theme.colors.dark[5]];
  for (const [token, t] of Object.entries(INI_TOKENS))
    out[`--bv-ini-${token}`] = readable(theme.colors[t.color], scheme, t[scheme], editor);
  return out;
}

export const readableColors: CSSVariablesResolver = (theme) => ({
  variables: {},
  light: schemeVariables(theme, 'light'),
  dark: schemeVariables(theme, 'dark'),
});
