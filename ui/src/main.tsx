// First: sends the start-up requests before the other modules are evaluated.
import './shell/earlyStart';
import { createRoot } from 'react-dom/client';
import { ConnectionGate } from './shell/ConnectionGate';
import './styles.css';

const root = document.getElementById('root');
if (root) createRoot(root).render(<ConnectionGate />);
