// Test script: never run, only served.
const greeting = "hello \"shell\"";
console.log(greeting);
