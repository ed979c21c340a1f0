// The root component; the session, sign-in and workspace screens are routed from here.
export function RootView() {
  return <main className="root-view" aria-busy="true" />;
}
