import { Badge, type BadgeProps } from '@mantine/core';
import { severity } from './auditModel';

/** The grade of a report or of one check, in words and colour. */
export function GradeBadge({ grade, ...rest }: { grade: string | undefined } & Omit<BadgeProps, 'color' | 'children'>) {
  const s = severity(grade);
  return (
    <Badge color={s.color} variant="light" radius="sm" tt="none" style={{ flexShrink: 0 }} {...rest}>
      {s.label}
    </Badge>
  );
}
