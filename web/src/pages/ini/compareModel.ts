

const COMMON_SECTIONS = ['General', 'DBAccess', 'Drivers', 'TCP', 'HTTP', 'LicenseClient', 'Service', 'WebApp', 'Mail'];
