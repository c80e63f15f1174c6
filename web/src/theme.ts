import { createTheme, type MantineColorsTuple } from '@mantine/core';

// Shades around the brand blue #007bff (index 6).
const brand: MantineColorsTuple = [
  '#e6f2ff',
  '#cce4ff',
  '#99caff',
  '#66afff',
  '#3395ff',
  '#1a88ff',
  '#007bff',
  '#006ee6',
  '#0062cc',
  '#0056b3',
];

export const theme = createTheme({
  primaryColor: 'brand',
  colors: { brand },
  primaryShade: { light: 6, dark: 7 },
  defaultRadius: 'md',
  cursorType: 'pointer',
  headings: { fontWeight: '650' },
  components: {
    Card: { defaultProps: { withBorder: true, radius: 'md' } },
    Tooltip: { defaultProps: { withArrow: true, openDelay: 300 } },
  },
});
