import { render } from 'preact'
import { AppFrame } from './frame/AppFrame'
import './theme.css'

const root = document.getElementById('root')
if (!root) throw new Error('index.html has no #root element')
render(<AppFrame />, root)
