// Every script the host injects on WebView2 runs through this function: the view runs injected
// scripts in every document it loads, frames and other origins included, and the bridge and the
// page's helpers belong only in the top document of one of the application's origins. Nothing of
// the page has run yet when this does, and neither `window.top` nor `location` can be replaced.
function topDocumentOnly(origins, run) {
  if (window === window.top && origins.includes(location.origin)) run()
}
