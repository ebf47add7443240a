// A rejected call ends its flow silently; the other flows go on.
export function run(flow) {
  Promise.resolve().then(flow).catch(() => {});
}
