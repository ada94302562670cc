// Page events of the report flow. Listeners import only this module, so no view depends on the
// flow's own imports.

// A report was stored; detail: { report } with its id and fields.
export const REPORT_SAVED_EVENT = 'orvane:report-saved';
