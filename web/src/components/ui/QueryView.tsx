import { type ReactNode } from 'react';
import { Skeleton } from '@mantine/core';
import { ErrorAlert } from './ErrorAlert';

type QueryLike = { isError: boolean; isPending: boolean; error: unknown; data: unknown; refetch: () => unknown };

/** Error, then placeholder, then the empty note, then the content, around one query. */
export function QueryView({
  query,
  errorTitle,
  height,
  loading,
  keepData,
  empty,
  children,
}: {
  query: QueryLike;
  errorTitle: string;
  height?: number;
  /** Replaces the plain skeleton of the given height. */
  loading?: ReactNode;
  /** A failed refetch leaves data already shown in place. */
  keepData?: boolean;
  /** Shown instead of the content when set. */
  empty?: ReactNode;
  children: () => ReactNode;
}) {
  if (query.isError && !(keepData && query.data))
    return <ErrorAlert title={errorTitle} error={query.error} onRetry={() => query.refetch()} />;
  if (query.isPending) return <>{loading ?? <Skeleton height={height} />}</>;
  if (empty) return <>{empty}</>;
  return <>{children()}</>;
}
