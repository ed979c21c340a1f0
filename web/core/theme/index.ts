export { tolviGraphite } from './graphite';
