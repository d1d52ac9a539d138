// Starts the S3-compatible test server on 127.0.0.1 at a free port with the buckets named on the command
// line, prints "port N" once it listens, and stops when its standard input closes (its parent went away).
// Usage: node start.mjs DATA_DIR [BUCKET...]
import S3rver from 's3rver';

const [directory, ...buckets] = process.argv.slice(2);
if (!directory) {
  console.error('usage: node start.mjs DATA_DIR [BUCKET...]');
  process.exit(2);
}
const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  configureBuckets: buckets.map((name) => ({ name })),
});
const { port } = await server.run();
process.stdout.write(`port ${port}\n`);
process.stdin.resume();
process.stdin.on('end', async () => {
  await server.close();
  process.exit(0);
});
