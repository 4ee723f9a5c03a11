# The one logo SVG (ui/src/frame/logo.svg) rendered as square PNGs into build/<preset>/icons/, for
# the Debian package's icons, the Linux window icon and the Windows icon group alike.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(TARVO_LOGO_SVG ${CMAKE_SOURCE_DIR}/ui/src/frame/logo.svg)
set(TARVO_ICON_DIR ${CMAKE_BINARY_DIR}/icons)

# Sets `out_var` to the PNGs of `sizes` (pixels), in that order, each rendered by its own rule.
function(tarvo_render_logo out_var)
  set(pngs "")
  foreach(size IN LISTS ARGN)
    set(png ${TARVO_ICON_DIR}/${size}x${size}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVO_ICON_DIR}
      COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${TARVO_LOGO_SVG}
      DEPENDS ${TARVO_LOGO_SVG}
      COMMENT "Rendering the logo at ${size} px"
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(${out_var} ${pngs} PARENT_SCOPE)
endfunction()
