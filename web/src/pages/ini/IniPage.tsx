import { lazy } from 'react';
import { Skeleton, Stack } from '@mantine/core';
import { PageHeader, PageTabs } from '../../components/ui';
import { setHashParams, useHashParams } from '../../hooks';

const EditorTab = lazy(() => import('./EditorTab'));
const CompareTab = lazy(() => import('./CompareTab'));
const SearchTab = lazy(() => import('./SearchTab'));
const ToolsTab = lazy(() => import('./ToolsTab'));

export default function IniPage() {
  const params = useHashParams();
  const tab = params.get('tab') ?? 'editor';
  return (
    <Stack gap="lg">
      <PageHeader title="Arquivos INI" description="Edite os INI dos serviços com cópia de segurança, compare seções entre arquivos e pesquise." />
      <PageTabs
        value={tab}
        onChange={(t) => setHashParams({ tab: t })}
        fallback={<Skeleton height={240} mt="md" />}
        tabs={[
          { value: 'editor', label: 'Editor', panel: <EditorTab /> },
          { value: 'comparar', label: 'Comparar seção', panel: <CompareTab /> },
          { value: 'pesquisar', label: 'Pesquisar', panel: <SearchTab /> },
          { value: 'validar', label: 'Validar e corrigir', panel: <ToolsTab /> },
        ]}
      />
    </Stack>
  );
}
