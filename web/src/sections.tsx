import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import {
  IconArrowUp,
  IconBolt,
  IconCalendar,
  IconChat,
  IconCode,
  IconCompare,
  IconCpu,
  IconFolder,
  IconGitBranch,
  IconHistory,
  IconLayers,
  IconList,
  IconServer,
  IconSettings,
  IconShield,
  IconUsers,
  IconWrench,
} from './components/icons';

export interface Section {
  path: string;
  label: string;
  description: string;
  icon: ComponentType<{ size?: number }>;
  component: LazyExoticComponent<ComponentType>;
  adminOnly?: boolean;
}

// Navigation entries; each page loads on first visit.
export const SECTIONS: Section[] = [
  {
    path: '/topologias',
    label: 'Topologias',
    description: 'Serviços ao vivo, iniciar e parar',
    icon: IconServer,
    component: lazy(() => import('./pages/topologies/TopologiesPage')),
  },
  {
    path: '/ini',
    label: 'Arquivos INI',
    description: 'Editar, comparar e pesquisar',
    icon: IconCode,
    component: lazy(() => import('./pages/ini/IniPage')),
  },
  {
    path: '/ambientes',
    label: 'Ambientes',
    description: 'Propriedades, situação e tipos',
    icon: IconLayers,
    component: lazy(() => import('./pages/environments/EnvironmentsPage')),
  },
  {
    path: '/publicacao',
    label: 'Publicação',
    description: 'Promoção, patches e rollback',
    icon: IconHistory,
    component: lazy(() => import('./pages/release/ReleasePage')),
  },
  {
    path: '/atualizacao-binarios',
    label: 'Atualização de binários',
    description: 'Binários, WebApp, DbAccess, TSS e RPO',
    icon: IconArrowUp,
    component: lazy(() => import('./pages/updates/BinaryUpdatesPage')),
    adminOnly: true,
  },
  {
    path: '/compilacao',
    label: 'Compilação',
    description: 'Fontes, git, includes e geração de patch',
    icon: IconGitBranch,
    component: lazy(() => import('./pages/compile/CompilePage')),
  },
  {
    path: '/repositorios',
    label: 'Repositórios',
    description: 'Comparar objetos, hashes e compiler',
    icon: IconCompare,
    component: lazy(() => import('./pages/repositories/RepositoriesPage')),
  },
  {
    path: '/agendamentos',
    label: 'Agendamentos',
    description: 'Ações em hora marcada ou repetidas',
    icon: IconCalendar,
    component: lazy(() => import('./pages/scheduler/SchedulerPage')),
  },
  {
    path: '/auditoria',
    label: 'Auditoria',
    description: 'Inconsistências de cada topologia',
    icon: IconShield,
    component: lazy(() => import('./pages/audit/AuditPage')),
  },
  {
    path: '/arquivos',
    label: 'Arquivos',
    description: 'Pastas compartilhadas, logs e limpeza',
    icon: IconFolder,
    component: lazy(() => import('./pages/files/FilesPage')),
  },
  {
    path: '/configuracao',
    label: 'Configuração',
    description: 'Cadastro das topologias',
    icon: IconSettings,
    component: lazy(() => import('./pages/config/ConfigPage')),
  },
  {
    path: '/log',
    label: 'Log de ações',
    description: 'Histórico e estatísticas',
    icon: IconList,
    component: lazy(() => import('./pages/log/LogPage')),
  },
  {
    path: '/servidor',
    label: 'Servidor',
    description: 'CPU, memória, processos e portas',
    icon: IconCpu,
    component: lazy(() => import('./pages/server/ServerPage')),
  },
  {
    path: '/forum',
    label: 'Fórum',
    description: 'Conversa da equipe',
    icon: IconChat,
    component: lazy(() => import('./pages/forum/ForumPage')),
  },
  {
    path: '/dicionario',
    label: 'Dicionário e WebAgent',
    description: 'UPDDISTR e instaladores do WebAgent',
    icon: IconBolt,
    component: lazy(() => import('./pages/dictionary/DictionaryPage')),
    adminOnly: true,
  },
  {
    path: '/usuarios',
    label: 'Usuários e permissões',
    description: 'Contas, grupos e direitos',
    icon: IconUsers,
    component: lazy(() => import('./pages/users/UsersPage')),
    adminOnly: true,
  },
  {
    path: '/suporte',
    label: 'Suporte',
    description: 'Identificação, log e ajustes do servidor',
    icon: IconWrench,
    component: lazy(() => import('./pages/support/SupportPage')),
    adminOnly: true,
  },
];

export const DEFAULT_PATH = SECTIONS[0].path;
