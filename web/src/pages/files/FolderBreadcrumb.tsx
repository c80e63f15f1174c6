import { Anchor, Breadcrumbs, Text } from '@mantine/core';
import { crumbs } from './filesModel';

/** Where the listing stands inside the shared folder; every step above it opens. */
export function FolderBreadcrumb({ root, path, onOpen }: { root: string; path: string; onOpen: (path: string) => void }) {
  const steps = [{ name: root, path: '' }, ...crumbs(path)];
  return (
    <nav aria-label="Caminho na pasta compartilhada">
      <Breadcrumbs separatorMargin={4} style={{ flexWrap: 'wrap' }}>
        {steps.map((s, i) =>
          i === steps.length - 1 ? (
            <Text key={s.path} fw={600} size="sm" aria-current="location" className="bv-crumb">
              {s.name}
            </Text>
          ) : (
            <Anchor key={s.path} component="button" type="button" size="sm" className="bv-crumb" onClick={() => onOpen(s.path)}>
              {s.name}
            </Anchor>
          ),
        )}
      </Breadcrumbs>
    </nav>
  );
}
