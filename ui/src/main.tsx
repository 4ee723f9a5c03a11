import { render } from 'preact'
import { linkFontsAfterLoad } from './fonts'
import { AppFrame } from './frame/AppFrame'
import { watchWindowActivity } from './frame/window-activity'
import './theme.css'

const root = document.getElementById('root')
if (!root) throw new Error('index.html has no #root element')
watchWindowActivity()
render(<AppFrame />, root)
linkFontsAfterLoad()
