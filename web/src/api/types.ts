/** Answer of POST /oauth and POST /refresh-token. */
export interface TokenAnswer {
  access_token: string;
  refresh_token: string;
  /** Expiry of the access token, Unix seconds. */
  expires_on: number;
  tenant_code: string;
  tenant_name: string;
}

export interface VersionInfo {
  version: string;
  build: string;
}

/** A file or shared folder of a topology; the server keeps any further keys sent. */
export interface TopologyEntry {
  id: string;
  name: string;
  path: string;
}

export interface TopologyLink {
  id?: string;
  name?: string | null;
  url?: string | null;
}

/** Repository folders that promotion keeps for one environment. */
export interface EnvironmentProperty {
  environment: string;
  history: number;
}

/**
 * A topology record as the configuration API returns it. The server keeps
 * every key a client stored; the lists may hold other values, which
 * `strings()` leaves out as the server does.
 */
export interface Topology {
  id: string;
  name?: string;
  topology_type?: string | null;
  services?: string[];
  services_always_on?: string[];
  services_refresh_schedule?: string[];
  exclusive_mode_services?: string[];
  environments?: string[];
  path_to_ini?: string[];
  path_to_compiler?: string;
  compiler_environment?: string;
  server_compiler?: string;
  path_to_compiler_location?: string;
  genpatch_command?: string;
  includes?: string;
  git_repo_url?: string;
  git_branch?: string;
  git_project_folder?: string;
  git_target_environment?: string;
  /** Set by the server in place of the stored token. */
  git_has_token?: boolean;
  path_to_files?: TopologyEntry[];
  shared_folders?: TopologyEntry[];
  ad_enabled?: boolean | null;
  ad_server?: string;
  ad_domain?: string;
  links?: TopologyLink[];
  properties?: EnvironmentProperty[];
}
