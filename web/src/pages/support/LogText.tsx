import { useEffect, useRef } from 'react';
import { Code, ScrollArea } from '@mantine/core';
import type { LogExcerpt } from '../../api/endpoints';

/** A log's text in a scrolling box that opens at its end, where the newest lines are. */
export function LogText({ log, height, testId }: { log: LogExcerpt; height: number; testId: string }) {
  const viewport = useRef<HTMLDivElement>(null);
  // The newest lines are at the end: show them first.
  useEffect(() => {
    const v = viewport.current;
    if (v) v.scrollTop = v.scrollHeight;
  }, [log.content]);
  return (
    <ScrollArea.Autosize mah={height} viewportRef={viewport} type="auto" style={{ borderRadius: 'var(--mantine-radius-sm)' }}>
      <Code block data-testid={testId} style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-all', fontSize: 12 }}>
        {log.content || '(vazio)'}
      </Code>
    </ScrollArea.Autosize>
  );
}
