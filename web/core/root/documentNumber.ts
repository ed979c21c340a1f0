// The document number that the shell put in the page URL when it loaded this document;
// "0" when there is none or the URL cannot be read.
export function documentNumber(search: () => string = () => window.location.search): string {
  try {
    return new URLSearchParams(search()).get('tolvi_document') ?? '0';
  } catch {
    return '0';
  }
}
