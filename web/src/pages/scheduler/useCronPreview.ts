import { useDebouncedValue } from '@mantine/hooks';
import { useQuery } from '@tanstack/react-query';
import { previewCronRuns } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { errorText } from '../../components/ui';

/** The server's reading of an expression as it is typed: its next activations, or why it cannot be read. */
export function useCronPreview(expression: string, timezone: string, enabled: boolean) {
  const [expr] = useDebouncedValue(expression.trim().replace(/\s+/g, ' '), 350);
  const [zone] = useDebouncedValue(timezone, 350);
  const q = useQuery({
    queryKey: keys.scheduler.preview(expr, zone),
    queryFn: ({ signal }) => previewCronRuns(expr, zone, 5, signal),
    enabled: enabled && !!expr,
    retry: false,
    staleTime: 30_000,
  });
  const settled = expr === expression.trim().replace(/\s+/g, ' ');
  return {
    runs: enabled && expr && settled && q.data ? q.data.runs : undefined,
    zone: q.data?.timezone,
    error: enabled && settled && q.isError ? errorText(q.error) : null,
    pending: enabled && (!settled || q.isFetching),
  };
}
