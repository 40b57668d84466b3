// The build-time settings the page reads; Vite replaces them with the values given to the build.
interface ImportMetaEnv {
  readonly VITE_BELVO_SITE_URL?: string;
  readonly VITE_BELVO_API_BASE_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
