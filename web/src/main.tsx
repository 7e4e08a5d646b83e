import { createRoot } from 'react-dom/client';
import './styles.css';

document.title = '青栞书影台';
createRoot(document.getElementById('root')!).render(<div className="boot">青栞书影台</div>);
