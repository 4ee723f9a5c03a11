import { render } from 'preact'
import { App } from './App'
import './theme.css'

const root = document.getElementById('root')
if (!root) throw new Error('index.html has no #root element')
render(<App />, root)
