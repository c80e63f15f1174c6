import { Badge } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getAuditSnapshots } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { IconShield } from '../../components/icons';
import { severity } from '../audit/auditModel';

/** The topology's last audit grade, linking to its report; nothing before a first audit. */
export function AuditGrade({ topologyId }: { topologyId: string }) {
  // One listing for every panel of the page.
  const list = useQuery({ queryKey: keys.audit.snapshots(), queryFn: ({ signal }) => getAuditSnapshots(signal), staleTime: 60_000 });
  const snap = list.data?.find((s) => s.topology_id === topologyId);
  if (!snap?.grade) return null;
  const s = severity(snap.grade);
  return (
    <Badge
      component="a"
      href={`#/auditoria?tenant=${encodeURIComponent(topologyId)}`}
      color={s.color}
      variant="light"
      radius="sm"
      tt="none"
      leftSection={<IconShield size={12} />}
      style={{ cursor: 'pointer' }}
      title={snap.stale ? 'Auditoria desatualizada' : 'Última auditoria'}
    >
      Auditoria: {s.label}
    </Badge>
  );
}
