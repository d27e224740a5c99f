// The sharing consent lives with the app's shared parts: the save-password view asks it too.
export { CONSENT_NOTE, ConsentDialog, previewHeading } from "../../ui/SharingConsent";
