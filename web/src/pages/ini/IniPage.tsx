import { lazy, Suspense } from 'react';
import { Skeleton, Stack, Tabs } from '@mantine/core';
import { PageHeader } from '../../components/ui';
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
      <Tabs value={tab} onChange={(t) => setHashParams({ tab: t })} keepMounted={false}>
        <Tabs.List>
          <Tabs.Tab value="editor">Editor</Tabs.Tab>
          <Tabs.Tab value="comparar">Comparar seção</Tabs.Tab>
          <Tabs.Tab value="pesquisar">Pesquisar</Tabs.Tab>
          <Tabs.Tab value="validar">Validar e corrigir</Tabs.Tab>
        </Tabs.List>
        <Suspense fallback={<Skeleton height={240} mt="md" />}>
          <Tabs.Panel value="editor" pt="md">
            <EditorTab />
          </Tabs.Panel>
          <Tabs.Panel value="comparar" pt="md">
            <CompareTab />
          </Tabs.Panel>
          <Tabs.Panel value="pesquisar" pt="md">
            <SearchTab />
          </Tabs.Panel>
          <Tabs.Panel value="validar" pt="md">
            <ToolsTab />
          </Tabs.Panel>
        </Suspense>
      </Tabs>
    </Stack>
  );
}
