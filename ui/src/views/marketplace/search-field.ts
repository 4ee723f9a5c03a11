/** The marketplace's search field, which Ctrl+K and "/" focus. */
export const SEARCH_FIELD_ID = 'marketplace-search'
