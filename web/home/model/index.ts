export { LocalModelCell, type LocalModelCellProps } from './LocalModelCell';
export { LocalModelForm, type LocalModelFormProps } from './LocalModelForm';
export { LocalModelPanel, type LocalModelPanelProps } from './LocalModelPanel';
export { ModelSetupPrompt, type ModelSetupPromptProps } from './ModelSetupPrompt';
export { ProviderLogo, type ProviderLogoProps } from './ProviderLogo';
export { recogniseVendor, vendors, type Vendor } from './vendors';
export {
  formConnection,
  formUpdate,
  initialModelForm,
  modelFormReducer,
  needsModelSetup,
  reportOutdated,
  sameSavedConnection,
  trimBaseUrl,
} from './modelForm';
