// The sharing consent lives with the app's shared parts: the save-password view asks it too.
export { APPROVED_ONLY_TEXT, CONSENT_NOTE, ConsentDialog, previewHeading } from "../../ui/SharingConsent";
