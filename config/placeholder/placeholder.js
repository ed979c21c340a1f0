// Stands in for the web interface until web/ builds: reports the document to the shell
// and shows the session state.
const status = document.getElementById('status');
const call = (request) => window.tolviDesktop({ request });
const documentNumber = new URLSearchParams(location.search).get('tolvi_document') ?? '0';

async function boot() {
  await call({ op: 'shell_ready', document: documentNumber });
  try {
    const session = await call({ op: 'session' });
    status.textContent = session && session.revision ? 'Signed in.' : 'Not signed in.';
  } catch (error) {
    status.textContent = 'The local runtime is not reachable.';
  }
}

boot();
