// Sections offered for comparison besides the topology's environments.
export const COMMON_SECTIONS = ['General', 'DBAccess', 'Drivers', 'TCP', 'HTTP', 'LicenseClient', 'Service', 'WebApp', 'Mail'];

export const shortPath = (p: string) => p.split(/[\\/]/).slice(-2).join('/');
