import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import { IconServer } from './components/icons';

export interface Section {
  path: string;
  label: string;
  description: string;
  icon: ComponentType<{ size?: number }>;
  component: LazyExoticComponent<ComponentType>;
}

// Navigation entries; each page loads on first visit.
export const SECTIONS: Section[] = [
  {
    path: '/topologias',
    label: 'Topologias',
    description: 'Instalações, ambientes e serviços',
    icon: IconServer,
    component: lazy(() => import('./pages/TopologiesPage')),
  },
];

export const DEFAULT_PATH = SECTIONS[0].path;
