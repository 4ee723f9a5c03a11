// The theme's text tones as the engine reports computed colours, for checking what the page shows
// in which tone.
export const TONES = {
  ok: 'rgb(143, 185, 122)',
  danger: 'rgb(217, 105, 76)',
  primary: 'rgb(224, 162, 60)',
  muted: 'rgb(154, 142, 122)',
}
