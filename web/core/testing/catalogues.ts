// Tests render either language at once, as the page does after its boot has loaded the chosen one.
import { loadCatalogue } from '../i18n';

await loadCatalogue('zh-CN');
