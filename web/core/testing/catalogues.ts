// Tests render either language at once, as the page does after its boot has loaded the chosen
// one, and the workspace's English texts, as the page has once the workspace's code is loaded.
import { addEnglishTexts, loadCatalogue } from '../i18n';
import { WorkspaceCatalogue } from '../i18n/catalogue.workspace';

addEnglishTexts(WorkspaceCatalogue);
await loadCatalogue('zh-CN');
