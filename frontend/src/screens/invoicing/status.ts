// The invoice status rule, kept with the invoicing model so the overviews and the chase
// lists of other screens read the same one.
export * from "../../model/invoicing/status";
