import { Suspense, type CSSProperties, type ReactNode } from 'react';
import { Tabs } from '@mantine/core';

export type PageTab = { value: string; label: ReactNode; panel: ReactNode };

/** A page's tab strip; panels mount only while shown. */
export function PageTabs({
  tabs,
  value,
  defaultValue,
  onChange,
  listStyle,
  fallback,
}: {
  tabs: PageTab[];
  value?: string | null;
  defaultValue?: string;
  onChange?: (value: string | null) => void;
  listStyle?: CSSProperties;
  /** Set when panels are lazy: shown while one loads. */
  fallback?: ReactNode;
}) {
  const panels = tabs.map((t) => (
    <Tabs.Panel key={t.value} value={t.value} pt="md">
      {t.panel}
    </Tabs.Panel>
  ));
  return (
    <Tabs value={value} defaultValue={defaultValue} onChange={onChange} keepMounted={false}>
      <Tabs.List style={listStyle}>
        {tabs.map((t) => (
          <Tabs.Tab key={t.value} value={t.value}>
            {t.label}
          </Tabs.Tab>
        ))}
      </Tabs.List>
      {fallback === undefined ? panels : <Suspense fallback={fallback}>{panels}</Suspense>}
    </Tabs>
  );
}
