// Small SVG charts: the console needs a handful, not a charting library.
export * from './ColumnChart';
export * from './HBarList';
export * from './LineChart';
