import { describe, expect, it } from 'vitest';
import { DEFAULT_THEME } from '@mantine/core';
import { statusColor } from './monitor';

// WCAG relative luminance and contrast ratio.
function luminance(hex: string) {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contrast = (a: string, b: string) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};

describe('status badge colours', () => {
  it.each(Object.entries(statusColor))('%s keeps white text at AA contrast', (_kind, color) => {
    const [name, shade] = color.split('.');
    const bg = DEFAULT_THEME.colors[name][Number(shade)];
    expect(contrast(bg, '#ffffff')).toBeGreaterThanOrEqual(4.5);
  });
});
