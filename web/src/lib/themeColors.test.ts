import { describe, expect, it } from 'vitest';
import { DEFAULT_THEME, mergeMantineTheme, type MantineColorsTuple } from '@mantine/core';
import { theme as appTheme } from '../theme';
import { AA, INI_TOKENS, contrast, lightTint, over, readable, schemeVariables, surfaces, type Scheme } from './themeColors';

const theme = mergeMantineTheme(DEFAULT_THEME, appTheme);
const schemes: Scheme[] = ['light', 'dark'];

describe('contrast arithmetic', () => {
  it.each([
    ['#000000', '#ffffff', 21],
    ['#ffffff', '#ffffff', 1],
    ['#767676', '#ffffff', 4.54],
  ])('%s on %s is %s:1', (a, b, want) => expect(contrast(a, b)).toBeCloseTo(want, 1));
  it('lays a tint over its background', () => expect(over('#ff0000', 0.5, '#0000ff')).toBe('#800080'));
});

describe.each(schemes)('%s scheme', (scheme) => {
  const vars = schemeVariables(theme, scheme);
  const bgs = surfaces(theme, scheme);
  const names = Object.keys(theme.colors);

  it.each(names)('%s chips and text read at AA on every surface', (name) => {
    const tint = lightTint(theme.colors[name], scheme);
    for (const bg of bgs) {
      expect(contrast(vars[`--mantine-color-${name}-light-color`], over(tint.color, tint.alpha, bg))).toBeGreaterThanOrEqual(AA);
      expect(contrast(vars[`--mantine-color-${name}-outline`], bg)).toBeGreaterThanOrEqual(AA);
      expect(contrast(vars[`--mantine-color-${name}-text`], bg)).toBeGreaterThanOrEqual(AA);
    }
  });

  it.each(Object.keys(INI_TOKENS))('INI %s token reads at AA, gutter included', (token) => {
    const gutter = scheme === 'light' ? theme.colors.gray[0] : theme.colors.dark[5];
    for (const bg of [...bgs, gutter]) expect(contrast(vars[`--bv-ini-${token}`], bg)).toBeGreaterThanOrEqual(AA);
  });
});

describe('readable', () => {
  const yellow = DEFAULT_THEME.colors.yellow as MantineColorsTuple;
  it('keeps the starting shade when it already reads', () => expect(readable(DEFAULT_THEME.colors.dark, 'light', 9, ['#ffffff'])).toBe(DEFAULT_THEME.colors.dark[9]));
  it('goes past the darkest shade when none reads', () => {
    // Even yellow 9 is about 3:1 on white.
    expect(contrast(yellow[9], '#ffffff')).toBeLessThan(AA);
    const c = readable(yellow, 'light', 7, ['#ffffff']);
    expect(contrast(c, '#ffffff')).toBeGreaterThanOrEqual(AA);
    expect(c).not.toBe('#000000');
  });
  it('walks to the nearest lighter shade that reads in the dark scheme', () => {
    const blue = DEFAULT_THEME.colors.blue;
    const bg = DEFAULT_THEME.colors.dark[7];
    const i = blue.indexOf(readable(blue, 'dark', 9, [bg]));
    expect(i).toBeGreaterThan(0);
    expect(i).toBeLessThan(9);
    expect(contrast(blue[i], bg)).toBeGreaterThanOrEqual(AA);
    expect(contrast(blue[i + 1], bg)).toBeLessThan(AA);
  });
});
